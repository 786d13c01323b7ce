"""Smoke checks of an installed halvex wheel, run from its own environment
outside the checkout by scripts/check_wheel.py: the import, a physics step,
a red frame rendered with the bundled assets, and a USD file written and
reopened. With --hidden, those system libraries must fail to load here (they
are hidden), and the module must have mapped its own bundled copies."""

import argparse
import ctypes
import os
import sys
import sysconfig
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hidden", nargs="*", default=[])
    args = parser.parse_args()

    for path in args.hidden:
        try:
            ctypes.CDLL(path)
        except OSError:
            continue
        sys.exit(f"wheel smoke: {path} still loads, so hiding it proves nothing")

    import _halvex as h
    del sys.modules["_halvex"]
    import _halvex
    assert _halvex is h, "a second import made a second module"
    site = os.path.realpath(sysconfig.get_paths()["platlib"])
    assert os.path.dirname(os.path.realpath(h.__file__)) == site, f"{h.__file__} is not the installed module"
    h.physics.PhysicsWorld().step()
    print("wheel ok:", h.__file__)

    with open("/proc/self/maps") as f:
        mapped = {line.split()[-1] for line in f if "/halvex.libs/" in line}
    if args.hidden and not mapped:
        sys.exit("wheel smoke: the module mapped none of its bundled libraries")
    for path in sorted(mapped):
        print("wheel smoke: bundled copy in use:", os.path.basename(path))

    root = os.environ["HALVEX_ASSETS_ROOT"]
    assert root.endswith("site-packages/halvex_assets"), root
    app = h.App()
    app.initialize(64, 48, headless=True)
    app.set_gamma(1.0)
    app.set_background_color((1, 0, 0, 1))
    app.render_frame_once()
    assert (app.read_rgb_pixels() == (255, 0, 0)).all(), "the frame is not red"
    print("wheel renders with its assets:", root)

    stage = h.scene.create_backend(h.scene.BackendType.USD)
    path = os.path.join(tempfile.mkdtemp(), "w.usda")
    assert stage.save_scene(path) and stage.load_scene(path), path
    print("wheel USD ok:", path)


if __name__ == "__main__":
    main()
