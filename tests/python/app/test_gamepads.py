"""Gamepad selection on GLFW's own joystick code, without a device.

The child interpreter preloads libhx_fake_evdev_joysticks.so, which shows
GLFW's Linux joystick probing evdev devices under /dev/input; the mapping
database is the assets root's gamepad/gamecontrollerdb.txt, which the App's
window hands to GLFW. GUIDs, mapping matches, raw axes and buttons and the
mapped state are therefore GLFW's own; only the kernel is faked.
"""
import ast
import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("HALVEX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[3]))
BUTTONS = ["a", "b", "x", "y", "left_bumper", "right_bumper", "back", "start", "guide", "left_thumb", "right_thumb",
           "dpad_up", "dpad_right", "dpad_down", "dpad_left"]
AXES = ["left_x", "left_y", "right_x", "right_y", "left_trigger", "right_trigger"]
FULL = ",".join(f"{e}:b{i}" for i, e in enumerate(
    ["a", "b", "x", "y", "leftshoulder", "rightshoulder", "back", "start", "guide", "leftstick", "rightstick",
     "dpup", "dpright", "dpdown", "dpleft"]))
# Products with a mapping: six axes, or only the left stick and right x.
MAPPINGS = {0x0A01: "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5",
            0x0A02: "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5",
            0x0A03: "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5",
            0x0C01: "leftx:a0,lefty:a1,rightx:a2"}
UNMAPPED = 0x0BAD


def guid(product):
    """GLFW's Linux GUID of the fake devices: USB, vendor 0x1209, version 1."""
    return f"0300000009120000{product & 0xFF:02x}{product >> 8:02x}000001000000"


def pad_name(product):
    return f"Halvex Pad {product:04x}"


def device(name, product, axes, pressed=()):
    return f"{name}:{product:x}:{','.join(map(str, axes))}:{','.join(map(str, pressed))}"


@pytest.fixture
def gamepads(hx, run_ok, tmp_path, x_display):
    """Runs `script` with the fake devices listed in `devices` (ids in order)."""
    fake = pathlib.Path(hx.__file__).parent / "libhx_fake_evdev_joysticks.so"
    if not fake.is_file():
        pytest.skip("the fake evdev interposer is not built (sanitizer build)")
    root = tmp_path / "assets_root"
    (root / "gamepad").mkdir(parents=True)
    for folder in ("shaders", "fonts"):
        (root / folder).symlink_to(SOURCE_DIR / "assets" / folder)
    (root / "gamepad" / "gamecontrollerdb.txt").write_text("".join(
        f"{guid(p)},{pad_name(p)},{FULL},{axes},platform:Linux,\n" for p, axes in MAPPINGS.items()))

    def run(devices, script):
        env = {"LD_PRELOAD": str(fake), "HALVEX_FAKE_EVDEV": ";".join(devices), "HALVEX_ASSETS_ROOT": str(root)}
        # GLFW reads joysticks only on a window system: its null platform has none.
        return run_ok("app = hx.App()\napp.initialize(64, 48, headless=True)\n" + script, env=env, display=x_display)

    return run


# The selection walks ids 0..15, keeps mapped devices and skips one whose
# axis list has more than 3 entries with the first four all at or below
# -0.999. Each row: the devices in id order, then the joystick id that each
# index 0, 1, 2, ... selects (None: nothing).
SELECTION = [
    pytest.param([device("dead", 0x0A01, [-1] * 6), device("wheel", UNMAPPED, [0] * 6),
                  device("stick", UNMAPPED, [0] * 2), device("pad", 0x0A02, [0] * 6)],
                 [3, None], id="usable pad on id 3 behind a dead one and two unmapped"),
    pytest.param([device("three axes at -1", 0x0C01, [-1] * 3), device("one stick axis alive", 0x0A01,
                                                                        [-1, -1, -1, -0.998, -1, -1]),
                  device("just past the bound", 0x0A02, [-0.9995] * 4 + [0.3, 0.3]),
                  device("pad", 0x0A03, [0.1] * 6)],
                 [0, 1, 3, None], id="the skip needs four axes all at or below -0.999"),
    pytest.param([], [None], id="no device"),
]


@pytest.mark.parametrize("devices, selected", SELECTION)
def test_index_counts_usable_gamepads_in_id_order(gamepads, devices, selected):
    products = [int(d.split(":")[1], 16) for d in devices]
    out = gamepads(devices, f"""
for index in range({len(selected)}):
    out(repr((app._is_gamepad_connected(index), app._get_gamepad_state(index)["name"])))
out(repr([(j["index"], j["mapped"]) for j in app._list_joysticks()]))
""")
    for index, joystick in enumerate(selected):
        expected = (False, "") if joystick is None else (True, pad_name(products[joystick]))
        assert ast.literal_eval(out[index]) == expected, f"index {index}"
    # Presence is the only filter of the raw list.
    assert ast.literal_eval(out[-1]) == [(i, p in MAPPINGS) for i, p in enumerate(products)]


def test_state_is_the_mapped_state_of_the_selected_pad_and_the_list_is_raw(gamepads):
    out = gamepads([device("dead", 0x0A01, [-1] * 6), device("Pad Three", 0x0A02, [0.5, -0.25, 0, 1, -1, 1], [0, 14])],
                   """
out(repr(app._get_gamepad_state(0)))
out(repr(app._get_gamepad_state(1)))
out(repr(app._list_joysticks()))
""")
    state = ast.literal_eval(out[0])
    assert list(state) == ["connected", "name"] + BUTTONS + AXES
    assert state["connected"] and state["name"] == pad_name(0x0A02)
    assert [b for b in BUTTONS if state[b]] == ["a", "dpad_left"]
    assert [state[a] for a in AXES] == pytest.approx([0.5, -0.25, 0, 1, -1, 1], abs=1e-3)
    assert ast.literal_eval(out[1]) == {"connected": False, "name": ""}

    joysticks = ast.literal_eval(out[2])
    assert [list(j) for j in joysticks] == [["index", "name", "guid", "mapped", "axes", "buttons"]] * 2
    assert [(j["index"], j["name"], j["guid"], j["mapped"]) for j in joysticks] == [
        (0, "dead", guid(0x0A01), True), (1, "Pad Three", guid(0x0A02), True)]
    assert joysticks[0]["axes"] == [-1.0] * 6
    assert joysticks[1]["axes"] == pytest.approx([0.5, -0.25, 0, 1, -1, 1], abs=1e-3)
    assert joysticks[1]["buttons"] == [i in (0, 14) for i in range(15)]
